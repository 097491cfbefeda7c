// What a status byte from the modem may mean.
#include "protocol/modem_status.h"

Status status_from_modem(uint8_t byte) {
    Status status = (int8_t)byte;
    // The operator's answer, the command line, the program's own time-outs
    // and handshake results lie below the modem's first status; the search
    // and the damaged image among the modem's own.
    bool programs_own =
        (status >= ST_ABORTED_BY_USER && status < ST_DOWNLOAD_OK) || status == ST_LOOKING || status == ST_IMAGE_CORRUPT;
    return programs_own ? (Status)ST_UNKNOWN_MESSAGE : status;
}
