Subject:Offer for the Hamburg office – second draft
Sent:15/03/2024
Pages:3
Reference:L-2024-0815
Weight:0.25
