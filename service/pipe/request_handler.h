// One pipe request, from the bytes read to the response to send. Every byte
// of the request comes from outside: the size and the command are checked
// before anything is done, texts are bounded by their fields and the
// interval is clamped before the engine sees them.
#pragma once

#include <cstdint>

#include "common/records.h"
#include "service/pipe/pipe_engine.h"

namespace kovan {

enum class RequestOutcome {
  kNoResponse,   // reported under MSG_RECEIVE_SIZE; the connection ends
  kResponse,     // send the response
  kWithRecords,  // send the response, then the records
};

// request: the request buffer; bytesRead: what the read brought;
// records/recordCount: the server's records buffer (room for recordCount
// records); a status answer sends the response's Count of them.
RequestOutcome ProcessRequest(IPipeEngine& engine, const PIPEREQUEST& request, uint32_t bytesRead,
                              PIPERESPONSE* response, KOVANINFO* records, uint32_t recordCount);

}  // namespace kovan
