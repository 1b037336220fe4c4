#pragma once
// The captioned group box of the pages; behaves exactly as the toolkit's own.
#include <wx/sizer.h>

class KXMPanelStaticBoxSizer : public wxStaticBoxSizer {
public:
    using wxStaticBoxSizer::wxStaticBoxSizer;
    ~KXMPanelStaticBoxSizer() override;
};
