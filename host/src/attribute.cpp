// host layer: attribute (to be written)
