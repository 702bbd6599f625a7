// host layer: dictionary (to be written)
