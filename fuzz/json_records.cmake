wl_add_fuzz(NAME json_records SOURCES json_records_fuzz.cpp LIBS wl_db)
