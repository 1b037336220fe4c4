// Keeps kx_gui non-empty until the shell's window code arrives.
namespace kxm { int PlaceholderAnchor() { return 0; } }
