#pragma once
// Loading a library, with the libraries it needs, for one layer's private use after the program
// has started (libcurl, the XML parser's module): its names stay out of the program's, and its
// references are looked up first among its own libraries. A library loaded while the program
// runs would otherwise have each of its references looked up through every library of the
// program first (Qt and the hundred libraries it brings), which doubles what the load costs.

#include <string>
#include <vector>

namespace zenolo {

// The library's handle for dlsym; nullptr with the loader's message in error when it cannot be
// loaded. Any thread may call it.
void *OpenPrivateLibrary(const std::string &path, std::string *error);

// The folders a program loads its own modules from (the XML parser's, the browser engine's), in
// the order to try them: the program's own folder, and nothing else. A test build (configured
// with the tests) adds one more only when asked explicitly: the folder the environment variable
// ZENOLO_TEST_MODULE_DIR names, when it is an absolute path (CTest sets it to the build's folder
// of programs, because the test programs run from a folder of their own). No build path is
// compiled into any program: a program copied elsewhere never loads a module from the folder it
// was built in (which on a shared machine may be anyone's to create).
std::vector<std::string> ModuleFolders();

} // namespace zenolo
