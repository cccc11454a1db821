# What happens to a chat line after the parser: commands, giveaway, automations, templates.
wl_add_fuzz(NAME chat_line SOURCES chat_line_fuzz.cpp LIBS wl_main)
