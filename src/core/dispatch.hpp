#pragma once
// The command table: decodes a request's arguments, runs the command and
// writes its record. Every bridge (window, test server, vostrel-invoke) goes
// through handle_request so that all of them answer alike.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace vostrel {

// Runs the named command. Nothing when the name is not one of the core's
// commands; otherwise the result as JSON text, or the error string.
std::optional<Result<std::string>> dispatch(std::string_view command, const nlohmann::json& args);

// Whether the named command only reads the repository (true) or may write to
// it (false), from the command table; unknown names are taken to write. The
// window waits for a running write when it closes and leaves a read behind.
bool command_reads_only(std::string_view command);

// "Command {} not found".
std::string command_not_found(std::string_view command);

// dispatch, with an unknown name answered by command_not_found.
Result<std::string> handle_request(std::string_view command, const nlohmann::json& args);

// handle_request with the argument object given as JSON text.
Result<std::string> handle_request_text(std::string_view command, std::string_view args_json);

}  // namespace vostrel
