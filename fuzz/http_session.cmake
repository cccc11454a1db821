# The HTTP server's whole session over a loopback connection.
wl_add_fuzz(NAME http_session SOURCES http_session_fuzz.cpp LIBS wl_net)
