/*
 * Refuses every PostgreSQL connection with an error text and null.
 */
#include "access/engine.h"

namespace vantry {

std::unique_ptr<Engine> connectPostgres(std::string_view, std::string& error) {
  error = "This build has no PostgreSQL engine";
  return nullptr;
}

}  // namespace vantry
