// Beast is compiled once, here, instead of in every file that includes it
// (BOOST_BEAST_SEPARATE_COMPILATION is set for the whole module). Asio is
// compiled by the engine, whose configuration this module inherits.
#include <boost/beast/src.hpp>
