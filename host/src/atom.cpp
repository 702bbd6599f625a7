// host layer: atom (to be written)
