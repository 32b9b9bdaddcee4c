Name:Invoice 2024-0042
Customer:Example Works
Date:2024-01-02
Total:360.00
