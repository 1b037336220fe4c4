#pragma once
// A read-only store of text values by text key, loaded once from key=value lines.
// The source is reached through IConfigurationRepositoryIO; the repository does not
// own it, so the caller keeps the source alive for the repository's lifetime.
#include <map>
#include <string>

class IConfigurationRepositoryIO {
public:
    virtual ~IConfigurationRepositoryIO() = default;
    virtual void Write(const std::string& text) = 0;
    virtual std::string Read() = 0;
    virtual bool IsAvailable() = 0;
};

// A source whose text is held in memory; always available.
class ConfigurationRepositoryMemoryIO : public IConfigurationRepositoryIO {
public:
    explicit ConfigurationRepositoryMemoryIO(const std::string& text) : text_(text) {}
    void Write(const std::string& text) override { text_ = text; }
    std::string Read() override { return text_; }
    bool IsAvailable() override { return true; }

private:
    std::string text_;
};

class ConfigurationRepository {
public:
    // Loads at once: every "\r" dropped, lines split at "\n", and each line that
    // splits at "=" into exactly two non-empty pieces stores key and value (a later
    // line wins). Everything else is ignored without notice.
    explicit ConfigurationRepository(IConfigurationRepositoryIO* source);
    ~ConfigurationRepository();
    ConfigurationRepository(const ConfigurationRepository&) = delete;
    ConfigurationRepository& operator=(const ConfigurationRepository&) = delete;

    // The value of key, or "" when the source is not available, nothing was loaded
    // or the key is absent (it is then remembered with an empty value). Loaded
    // values are never empty, so "" means missing.
    std::string GetValue(const std::string& key);

private:
    IConfigurationRepositoryIO* source_;
    std::map<std::string, std::string> values_;
};
