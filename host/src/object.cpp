// host layer: object (to be written)
