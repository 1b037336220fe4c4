#pragma once
// Where to cut a file name that is too long for its column. The cut keeps the name's
// start and its end around an ellipsis; names that differ only inside would read alike
// ("Stage1_91oct_v3.ptm" and "Stage1_93oct_v3.ptm" both as "Stage1_…v3.ptm"), so the cut
// is placed where the name differs from every other name of the list.
//
// A cut keeping `head` characters of the start and `tail` of the end reads like another
// name's cut only when that name shares at least `head` characters of its start and
// `tail` of its end with this one: a cut that passes, on one side, what every other name
// shares reads unlike all of them.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace manage {

// How many whole characters (UTF-8) two different names share at their start and at
// their end.
struct SharedEnds {
    std::size_t start = 0;
    std::size_t end = 0;
};
SharedEnds SharedEndsOf(std::string_view name, std::string_view other);

// The same for one name against many others: the name's characters are counted once, and
// shared bytes compared a word at a time, so a walk of 100,000 names stays short.
class SharedEndsWith {
public:
    explicit SharedEndsWith(std::string_view name);
    SharedEnds operator()(std::string_view other) const;

private:
    std::string_view name_;
    std::vector<std::size_t> charactersBefore_;  // by byte position, 0..size
};

// What a list's other names share with one name of `length` characters.
class NameNeighbours {
public:
    explicit NameNeighbours(std::size_t length);
    void add(SharedEnds shared);
    // Of the cuts that keep `keep` characters, the number kept from the start of the one
    // nearest to an even split (the start keeps the odd one) that reads unlike every
    // other name; none when each of them reads like one.
    std::optional<std::size_t> distinctHead(std::size_t keep) const;
    // Where the name leaves the names that begin most like it: the characters it shares
    // at its start with one of them at most (where it differs from every other name,
    // when it is whole).
    std::size_t longestSharedStart() const;

private:
    // By the length of a shared start: the longest end shared with it, plus one (0: no
    // other name shares that start).
    std::vector<std::size_t> endWithStart_;
};

} // namespace manage
