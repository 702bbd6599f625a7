// tuning library: reverse (to be written)
