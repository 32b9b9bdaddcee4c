Subject:
Sent:31/02/2024
Pages:0
Reference:L-2024-0815-B
Colour:blue
Weight:heavy
