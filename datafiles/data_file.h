#pragma once

#include <functional>
#include <string>

namespace portpulse {

/// Reads the first line of the data file at `path`. Raises RunError: kNoInput when the file is
/// missing, is not a regular file or has no characters; kIoError when reading fails.
std::string ReadFirstLine(const std::string& path);

/// Replaces the content of the data file at `path` with the one line that `next` makes of its
/// current first line. Whatever `next` raises leaves the file as it was.
///
/// The file keeps its identity (owner, mode, links; a symbolic link stays a link) because it is
/// rewritten in place, under an exclusive lock, so that runs started together each see the value
/// the previous one wrote. A run killed at any moment leaves a first line that is either the old
/// one or the new one. Raises RunError as ReadFirstLine does, and kCannotWrite when the file cannot
/// be opened for writing or the new line cannot be made lasting.
void RewriteFirstLine(const std::string& path,
                      const std::function<std::string(const std::string&)>& next);

}  // namespace portpulse
