namespace util { int LibraryAnchor() { return 0; } }
