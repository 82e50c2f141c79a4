// The tables of the authentication database, created by the setup command.
#pragma once

#include <string>

namespace vantry {

class Engine;

// The schema for the engine: text compares byte for byte on both.
std::string schemaScript(bool serverEngine);

// Creates what is missing; safe on an existing database.
bool createSchema(Engine& engine, bool serverEngine);

}  // namespace vantry
