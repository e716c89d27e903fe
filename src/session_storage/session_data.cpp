/*
 * Binds the three SessionData fields to their JSON names in one shared record, which writes the
 * pretty five-line text and reads strict text back.
 */
#include "session_storage/session_data.h"

#include "json/record.h"

namespace tallowick {
namespace {

const json::Record<SessionData>& record() {
    // Built once and never destroyed, so the record can still be used during shutdown. The 3 is
    // the field count that the array form must match.
    static const auto& r = *new json::Record<SessionData>("SessionData", 3,
                                             {
                                                 {"cookies", &SessionData::cookies},
                                                 {"created_at", &SessionData::created_at},
                                                 {"last_accessed", &SessionData::last_accessed},
                                             });
    return r;
}

}  // namespace

Result<std::string> SessionData::serialize() const { return record().write_pretty(*this); }

Result<SessionData> SessionData::deserialize(std::string_view text) { return record().read_text(text); }

}  // namespace tallowick
