// The tables of the authentication database, created by the setup command.
#pragma once

#include <string>
#include <string_view>

namespace vantry {

class Engine;

// The schema for the engine: text compares byte for byte on both.
std::string schemaScript(bool serverEngine);

// The query of every fact the gate needs for a request, with `ns`, `area` and
// `user` written where their values go (placeholders, or a function's
// parameters): one row per entry of the area (one row without entries), each
// with the version of the areas (NULL when not `versioned`), the number of
// namespaces of that name, the user's hash after a '=' (NULL: no such user),
// and per entry its index, group and access-control text, the number of
// groups of that name and the user's memberships of it.
std::string gateFactsQuery(std::string_view ns, std::string_view area, std::string_view user,
                           bool versioned);

// Creates what is missing; safe on an existing database.
bool createSchema(Engine& engine, bool serverEngine);

}  // namespace vantry
