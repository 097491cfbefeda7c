// The analysis as one HTML page that needs nothing else: no script, no
// network, no other file. On top the sentence and a summary; then the
// timeline as inline SVG (a lane for each direction, the bytes counted into
// time bins, XOFF spans, the phases, the PC's rate, the failure); then the
// tables of the handshake, the streams and the configuration exchange.
// Its size is bounded whatever the trace's length.
#pragma once
#include <string>

#include "diagnosis/analysis.h"

namespace diagnosis {

std::string render_html(const Analysis& a, const std::string& source);

// Text made safe as HTML text and as a quoted attribute's value: the five
// markup characters as references, control bytes as \xHH.
std::string html_escape(const std::string& text);

} // namespace diagnosis
