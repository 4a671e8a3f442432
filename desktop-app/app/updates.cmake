# Desktop library: updates area.
