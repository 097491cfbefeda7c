// The analysis as text for a person and as one JSON document.
#pragma once
#include <string>

#include "diagnosis/analysis.h"

namespace diagnosis {

std::string render_text(const Analysis& a, const std::string& source);
std::string render_json(const Analysis& a, const std::string& source);
const char* outcome_name(Outcome outcome);
const char* end_name(End end);
// The phase in hand where the trace stops ("code", ...; "none" before the
// first), for a trace without the run's end.
std::string ends_during(const Analysis& a);

} // namespace diagnosis
