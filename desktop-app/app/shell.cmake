# Desktop library: shell area.
