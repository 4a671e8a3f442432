# Desktop library: hotkeys area.
