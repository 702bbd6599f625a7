// host layer: console (to be written)
