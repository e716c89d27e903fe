// Session-file commands: the file work (and its lock) belongs to the session storage module.
#include "commands/handlers.h"
#include "commands/records.h"
#include "session_storage/session_storage.h"

namespace tallowick::commands {

Outcome store_encrypted_session(shell::Shell&, std::string session_id, std::string cookies) {
    return null_or(tallowick::store_encrypted_session(session_id, cookies));
}

// The result has two layers. A failed read becomes error text, an empty inner value answers JSON
// null, and found cookies are returned as a quoted JSON string.
Outcome retrieve_encrypted_session(shell::Shell&, std::string session_id) {
    auto cookies = tallowick::retrieve_encrypted_session(session_id);
    if (!cookies) return err(cookies.error());
    if (!*cookies) return Answer::null();
    return Answer{serialize_string(**cookies)};
}

Outcome delete_encrypted_session(shell::Shell&, std::string session_id) {
    return null_or(tallowick::delete_encrypted_session(session_id));
}

// Like the other session commands here, this ignores the Shell and leaves file work and locking to
// the storage module.
Outcome clear_all_encrypted_sessions(shell::Shell&) { return null_or(tallowick::clear_all_encrypted_sessions()); }

}  // namespace tallowick::commands
