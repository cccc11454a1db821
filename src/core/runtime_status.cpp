/*
 * Pairs each field of the live status with its JSON key and writes the record as compact JSON from
 * that one table.
 */
#include "core/runtime_status.hpp"

#include <type_traits>

#include "common/json/json_read.hpp"

namespace wavelark::core {

// Writer-only field declaration, in the record's namespace for argument-dependent lookup.
const json_read::Schema<RuntimeStatus>& json_schema(std::type_identity<RuntimeStatus>) {
  using json_read::field;
  using S = RuntimeStatus;
  // Built on the first call and then shared; C++ runs the construction once even if threads race
  // to it, and the returned reference outlives the call.
  static const json_read::Schema<S> schema{
      "RuntimeStatus",
      S{},
      {field<&S::connected>("connected"), field<&S::connecting>("connecting"), field<&S::bot_login>("botLogin"),
       field<&S::channel>("channel"), field<&S::live>("live"), field<&S::last_error>("lastError"),
       field<&S::chat_lines>("chatLines"), field<&S::setup_complete>("setupComplete"),
       field<&S::ads_listening>("adsListening"), field<&S::ads_error>("adsError"),
       field<&S::reconnecting>("reconnecting")}};
  return schema;
}

std::string to_json(const RuntimeStatus& s) { return json_read::write_compact(s); }

}  // namespace wavelark::core
