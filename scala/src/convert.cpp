// tuning library: convert (to be written)
