// tuning library: mapfile (to be written)
