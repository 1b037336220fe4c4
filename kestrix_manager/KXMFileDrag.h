#pragma once
// Dragging local files out of a window: the toolkit's drag loop in the program. A
// virtual X server carries no drag, so GUI tests install a recorder in its place.
#include <functional>
#include <string>
#include <vector>

class wxWindow;

using FileDragFunction = std::function<void(wxWindow* source, const std::vector<std::string>& paths)>;

// Starts a copy-only drag of the files from source; returns when the drag has ended.
void DragFilesOut(wxWindow* source, const std::vector<std::string>& paths);
// Installs the drag (empty: the toolkit's again); returns the previous one.
FileDragFunction SetFileDrag(FileDragFunction drag);
