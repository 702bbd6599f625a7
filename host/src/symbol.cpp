// host layer: symbol (to be written)
