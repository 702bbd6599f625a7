// host layer: atomarray (to be written)
