#pragma once
// What every command handler answers: a JSON value, or a Russian message for the user.
#include "util/json.h"
#include "util/result.h"

namespace api {

using CommandResult = util::Result<util::Json>;

} // namespace api
