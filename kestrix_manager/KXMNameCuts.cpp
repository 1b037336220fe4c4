#include "kestrix_manager/KXMNameCuts.h"

#include "kestrix_manager/KXMPageHelpers.h"
#include "kestrix_manager/manage/NameCut.h"

#include <wx/listctrl.h>

#include <optional>

wxString KXMNameCuts::Shown(const wxListCtrl* list, uint32_t entry, std::string_view name, const wxString& whole,
                            long rowCount, const std::function<std::string_view(long row)>& nameOf) const {
    const int room = FirstColumnTextRoom(list);
    if (room != room_) {
        cuts_.clear();
        room_ = room;
    }
    if (const auto it = cuts_.find(entry); it != cuts_.end())
        return it->second;
    if (list->GetTextExtent(whole).x <= room)
        return cuts_[entry] = whole;
    // Told apart by what the other names share with it; a name shown escaped is cut
    // evenly, its characters not being those compared.
    std::optional<manage::NameNeighbours> apart;
    if (whole.utf8_string() == name) {
        apart.emplace(whole.length());
        const manage::SharedEndsWith shared(name);
        bool unlike = false;
        for (long row = 0; row < rowCount; ++row) {
            const std::string_view other = nameOf(row);
            // A name that shares neither its first nor its last byte shares nothing: the
            // walk of 100,000 names stays a few bytes compared for each.
            if (other.empty() || (other.front() != name.front() && other.back() != name.back())) {
                if (!unlike)
                    apart->add({0, 0});
                unlike = true;
                continue;
            }
            // The same name in another folder reads the same whole too.
            if (other != name)
                apart->add(shared(other));
        }
    }
    return cuts_[entry] = MiddleEllipsized(list, whole, room, apart ? &*apart : nullptr);
}
