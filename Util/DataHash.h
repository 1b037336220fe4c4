#pragma once
// A typed hash table: the standard hash map itself, plus a few operations that
// check whether a key is present and say so with typed errors.
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>

class duplicate_key_error : public std::runtime_error {
public:
    explicit duplicate_key_error(const std::string& detail)
        : std::runtime_error("key already exists\n" + detail) {}
};

class key_notfound_error : public std::runtime_error {
public:
    explicit key_notfound_error(const std::string& detail)
        : std::runtime_error("key not found\n" + detail) {}
};

namespace util {

// Hashing and key equivalence in one traits type: two keys are the same key when
// neither orders before the other.
template <class K, class Less = std::less<K>>
struct HashCompare {
    std::size_t operator()(const K& key) const { return std::hash<K>()(key); }
    bool operator()(const K& a, const K& b) const { return !Less()(a, b) && !Less()(b, a); }
};

template <class K, class V, class Traits = HashCompare<K>>
class DataHash : public std::unordered_map<K, V, Traits, Traits> {
public:
    using Map = std::unordered_map<K, V, Traits, Traits>;

    DataHash() : Map(8) { this->max_load_factor(1.0f); }
    DataHash(const DataHash&) = default;
    DataHash(DataHash&&) = default;
    DataHash& operator=(const DataHash&) = default;
    DataHash& operator=(DataHash&&) = default;
    virtual ~DataHash() = default;

    // Inserts a new pair; a present key throws duplicate_key_error and keeps its value.
    virtual void Add(const K& key, const V& value) {
        if (Contains(key))
            throw duplicate_key_error(std::string());
        this->emplace(key, value);
    }

    // Erases the key when present.
    virtual void Remove(const K& key) { this->erase(key); }

    // The stored value. Callers ask Contains first; an absent key throws
    // key_notfound_error rather than inventing a value.
    virtual V& Get(const K& key) {
        auto it = this->find(key);
        if (it == this->end())
            throw key_notfound_error(std::string());
        return it->second;
    }

    // The stored value; an absent key throws key_notfound_error.
    virtual V& At(const K& key) {
        auto it = this->find(key);
        if (it == this->end())
            throw key_notfound_error(std::string());
        return it->second;
    }

    // Inserts or overwrites.
    virtual void Set(const K& key, const V& value) { this->insert_or_assign(key, value); }

    virtual bool Contains(const K& key) const { return this->find(key) != this->end(); }
};

} // namespace util
