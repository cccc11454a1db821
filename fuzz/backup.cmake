wl_add_fuzz(NAME backup_file SOURCES backup_file_fuzz.cpp LIBS wl_backup)
wl_add_fuzz(NAME se_export SOURCES se_export_fuzz.cpp LIBS wl_import)
