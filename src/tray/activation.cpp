// activation listener (pending)
