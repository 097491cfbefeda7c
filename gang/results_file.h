// The files the gang writes its results to (--junit, --json): checked
// before any run starts, written whole at the end. A gang refused, killed
// or failing leaves a results file as it was: the text goes to a new file
// beside it, which takes the name only when it is complete.
#pragma once
#include <string>
#include <vector>

namespace gang {

// False with the reason unless path is a regular file or a new name in a
// directory that can be written, and none of inputs (the ports lists, the
// programs, the devices) under any name. option names the setting in the
// message ("--json").
bool check_results_path(const std::string& option, const std::string& path, const std::vector<std::string>& inputs,
                        std::string& error);

// Whether a and b name one file: the same file where it is there, the same
// name in the same directory where it is not there yet.
bool one_results_file(const std::string& a, const std::string& b);

// Writes text to a new file in path's directory (the directory of the file
// a link leads to) and renames it to path's. False with the reason; the
// new file is gone then.
bool write_results_file(const std::string& path, const std::string& text, std::string& error);

} // namespace gang
