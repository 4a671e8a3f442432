# Desktop library: signin area.
