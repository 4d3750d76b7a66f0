#pragma once
// Cleaning of the model's output transcription: control tokens and control characters.
// Pure functions, safe on any thread.
#include <string>
#include <string_view>

namespace ostrel {

// CONTROL_TOKEN_RE: "<ctrl", one or more decimal digits, ">", any letter case.

struct CleanedTranscript {
  std::string text;    // tokens replaced by blanks, control characters dropped, white space runs
                       // collapsed to one blank, trimmed
  bool noise = false;  // a control token or a control character was found
};

CleanedTranscript _clean_transcript_text(std::string_view text);

// Collapses every run of white space (ASCII and Unicode) to one blank and trims.
std::string collapse_white_space(std::string_view text);

}  // namespace ostrel
