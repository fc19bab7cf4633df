#pragma once
#include <filesystem>
#include <string>

namespace tavrin::logonui {

// Puts a file where the module's records folder belongs (the data folder's "Tavrin Credentials"),
// as on a PC whose records folder was replaced by one: the module can then keep no record. Done
// before the module is loaded, as a real PC gets there; the module has no switch for it. A records
// folder that holds anything is left alone (false with error): no record is deleted for a test.
// records is the path of the file.
bool MakeStoreUnusable(const std::filesystem::path& dataFolder, std::filesystem::path& records, std::string& error);

}  // namespace tavrin::logonui
