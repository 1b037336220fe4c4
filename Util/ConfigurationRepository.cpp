/*
 * Parses key=value text from the source once, at construction, into a sorted map. GetValue then
 * answers from that map and asks the source only whether it is still available.
 */
#include "Util/ConfigurationRepository.h"

#include "Util/StringUtil/StringUtil.h"

#include <algorithm>
#include <vector>

ConfigurationRepository::ConfigurationRepository(IConfigurationRepositoryIO* source)
    : source_(source) {
    if (!source_)
        return;
    std::string text = source_->Read();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::vector<std::string> pieces;
    for (const std::string& line : StringUtil::Split(text, '\n')) {
        if (line.empty() || line[0] == '\0')
            continue;
        // A line such as "a=b=c" splits into three pieces and is skipped, not stored under "a".
        StringUtil::Split(pieces, line, '=', false);
        if (pieces.size() == 2)
            values_[pieces[0]] = pieces[1];
    }
}

ConfigurationRepository::~ConfigurationRepository() = default;

std::string ConfigurationRepository::GetValue(const std::string& key) {
    if (!source_ || !source_->IsAvailable() || values_.empty())
        return std::string();
    return values_[key];
}
