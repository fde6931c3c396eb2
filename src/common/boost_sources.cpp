// Boost.JSON and Boost.URL compiled into the program, for targets that have no built Boost
// libraries to link (the mingw-w64 build).
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
