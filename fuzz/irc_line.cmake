wl_add_fuzz(NAME irc_line SOURCES irc_line_fuzz.cpp LIBS wl_twitch)
