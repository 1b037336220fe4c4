/*
 * Gives the group box sizer's overriding destructor its defaulted definition here, outside the
 * header.
 */
#include "kestrix_manager/KXMPanelStaticBoxSizer.h"

KXMPanelStaticBoxSizer::~KXMPanelStaticBoxSizer() = default;
