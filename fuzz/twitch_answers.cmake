# Twitch's HTTP answers and EventSub frames through their readers (the whole Twitch library).
wl_add_fuzz(NAME twitch_answers SOURCES twitch_answers_fuzz.cpp LIBS wl_updates wl_twitch)
