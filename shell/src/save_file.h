#pragma once

#include <string>
#include <vector>

#include "bridge.h"
#include "result.h"

namespace shell {

// The save_file command's body. Runs on the blocking pool, which it holds while the dialog (on
// the GUI thread) is open; answers the call when it ends.
void save_file(const platform::bridge::Call& call);

// The folder the save dialog starts in: the user's Downloads folder (the desktop's own, else
// HOME/Downloads) when it exists, else HOME.
std::string save_start_folder();

// Writes `bytes` to a temporary file beside `path` and renames it over `path` once every byte
// is written, so a failed write leaves an existing file intact. A link is followed to its
// target; a replaced file keeps its mode (and owner where allowed), a new one gets 0666 less the
// umask. Where no temporary file can be made, an existing writable file is rewritten in place.
// Any thread.
platform::Status write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace shell
