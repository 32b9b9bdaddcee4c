Name:Invoice 2024-0043
Customer:
Date:2024-01-02
Total:three hundred
Currency:EUR
