// host layer: runtime (to be written)
