// The JSON parser of the Live protocol, compiled once for the whole library (header-only mode).
// Server audio arrives as large base64 texts many times a second; this parser reads them about
// fifty times faster than the DOM parser used for the stores.
#include <boost/json/src.hpp>
