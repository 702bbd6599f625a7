// host layer: file (to be written)
