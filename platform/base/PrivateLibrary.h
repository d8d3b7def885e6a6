#pragma once
// Loading a library, with the libraries it needs, for one layer's private use after the program
// has started (libcurl, the XML parser's module): its names stay out of the program's, and its
// references are looked up first among its own libraries. A library loaded while the program
// runs would otherwise have each of its references looked up through every library of the
// program first (Qt and the hundred libraries it brings), which doubles what the load costs.

#include <string>

namespace zenolo {

// The library's handle for dlsym; nullptr with the loader's message in error when it cannot be
// loaded. Any thread may call it.
void *OpenPrivateLibrary(const std::string &path, std::string *error);

} // namespace zenolo
