// Asio is compiled once, here, instead of in every file that includes it.
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_ASIO_NO_DEPRECATED are set for
// this module and everything built on it: every user of Asio in one program
// must see the same configuration, or its types differ between files.
#include <boost/asio/impl/src.hpp>
