// The single translation unit that compiles Asio, Beast (with TLS) and Boost.URL for the whole program;
// every other file of src/net includes only their declarations.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/url/src.hpp>
