# The dialog tests call the real exports, which find their resources in rulesift.dll itself.
set(SUITE_LINKS_DLL ON)
